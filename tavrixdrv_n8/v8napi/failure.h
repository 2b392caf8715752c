// A failure raised inside an operation: it carries the message the host or the log receives.
#pragma once

#include <exception>
#include <string>
#include <utility>

class TV8Failure : public std::exception {
  public:
    explicit TV8Failure(std::u16string message) : message_(std::move(message)) {}
    const std::u16string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return "TV8Failure"; }

  private:
    std::u16string message_;
};
