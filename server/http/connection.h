// One client connection: reads requests, answers each in a single write.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace cv::http {

void serve_connection(boost::asio::ip::tcp::socket sock);

}  // namespace cv::http
