// Placeholder until the services land: every service route answers 404.
#include "services/services.h"

namespace cv::services {

// Takes no environment and seeds nothing.
void seed_demo() {}

// Each expansion defines a function of the given name that takes only the request context, and its
// whole body is the 404 NOT_FOUND failure.
#define CV_NOT_YET(name) \
  http::Reply name(http::Ctx&) { http::fail(404, "NOT_FOUND"); }
// One expansion for each of the nineteen route names that services.h declares.
CV_NOT_YET(contacts_route)
CV_NOT_YET(conversation_route)
CV_NOT_YET(send_message_route)
CV_NOT_YET(restaurants_route)
CV_NOT_YET(my_food_orders_route)
CV_NOT_YET(admin_food_route)
CV_NOT_YET(place_food_order_route)
CV_NOT_YET(food_action_route)
CV_NOT_YET(listings_route)
CV_NOT_YET(my_market_orders_route)
CV_NOT_YET(place_market_order_route)
CV_NOT_YET(airports_route)
CV_NOT_YET(airlines_route)
CV_NOT_YET(flight_search_route)
CV_NOT_YET(my_flights_route)
CV_NOT_YET(book_flight_route)
CV_NOT_YET(overview_route)
CV_NOT_YET(safety_list_route)
CV_NOT_YET(sos_route)
#undef CV_NOT_YET

}  // namespace cv::services
