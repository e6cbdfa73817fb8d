// The contact list, GET /api/contacts: every rider and driver but the caller,
// by name, kept encoded between requests (see contacts.cpp).
#pragma once

#include "http/route_io.h"
#include "store/store.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace cv::services {

class ContactList {
 public:
  explicit ContactList(Store& store) : store_(store) {}
  ContactList(const ContactList&) = delete;
  ContactList& operator=(const ContactList&) = delete;

  // The answer for the signed-in account `me`: the list as the store holds
  // it now, without me. Safe from any thread.
  http::Reply answer(std::int64_t me);

 private:
  struct Entry;
  struct Kept;
  std::string fingerprint() const;
  std::shared_ptr<const Kept> build(std::string fp) const;
  std::shared_ptr<const Kept> current();

  Store& store_;
  std::mutex mu_;
  std::shared_ptr<const Kept> kept_;  // under mu_
};

}  // namespace cv::services
