-- wrk script: every request carries the bearer token from CV_TOKEN.
wrk.headers["Authorization"] = "Bearer " .. os.getenv("CV_TOKEN")
