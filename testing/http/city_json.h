// The answer of the IP-location service's "/cityjson": a script line that
// assigns the caller's address and city, as both the name resolver and the
// network measurement read it.
#ifndef TESTING_HTTP_CITY_JSON_H_
#define TESTING_HTTP_CITY_JSON_H_

#include <string>

namespace zarn_testing {

// "var returnCitySN = {"cip": ip, "cid": city_id, "cname": city_name};" with
// "cid" left out when |city_id| is empty.
std::string CityJsonAnswer(const std::string& ip,
                           const std::string& city_id,
                           const std::string& city_name);

}  // namespace zarn_testing

#endif  // TESTING_HTTP_CITY_JSON_H_
