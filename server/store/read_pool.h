// The store's reading connections: a read made by a thread that does not
// hold the store lock runs on one of these, so it neither waits for the
// writing connection nor holds it up. Under write-ahead logging each read
// sees the state of the latest commit when it began.
#pragma once

#include "store/connection.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cv::store_detail {

class ReadPool {
 public:
  explicit ReadPool(std::string path) : path_(std::move(path)) {}

  // A connection lent to one thread until the lease ends; a new one is
  // opened when all are lent, so there are at most as many as threads that
  // ever read at once.
  class Lease {
   public:
    Lease(ReadPool& pool, std::unique_ptr<Connection> c) : pool_(pool), c_(std::move(c)) {}
    ~Lease() { pool_.give_back(std::move(c_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Connection& operator*() const { return *c_; }
    Connection* operator->() const { return c_.get(); }

   private:
    ReadPool& pool_;
    std::unique_ptr<Connection> c_;
  };

  Lease take();

 private:
  void give_back(std::unique_ptr<Connection> c);

  const std::string path_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Connection>> idle_;  // under mu_
};

}  // namespace cv::store_detail
