/*
 * Keeps one stop token per thread, which nested scopes replace and put back in reverse order.
 */
#include "dispatch/cancellation.h"

#include <utility>

namespace ravo::cancel {
namespace {
thread_local std::stop_token t_current;
}

std::stop_token current() { return t_current; }

Scope::Scope(std::stop_token token) : previous_(std::exchange(t_current, std::move(token))) {}

Scope::~Scope() { t_current = std::move(previous_); }

}  // namespace ravo::cancel
