// Replacement-tag tables: one per handler class, an ordered array ended by an entry whose name is
// null. Kind 0 methods take no argument; kind 1 methods take the tag's text argument, null when the
// argument is empty.
#pragma once

#include "platform/framework/status.h"

template <class T>
struct CTagEntry {
  int kind = 0;
  const char* name = nullptr;
  HTTP_CODE (T::*method0)() = nullptr;
  HTTP_CODE (T::*method1)(const char* argument) = nullptr;
};

template <class T>
constexpr CTagEntry<T> TagEntry(const char* name, HTTP_CODE (T::*method)()) {
  return CTagEntry<T>{0, name, method, nullptr};
}
template <class T>
constexpr CTagEntry<T> TagEntry(const char* name, HTTP_CODE (T::*method)(const char*)) {
  return CTagEntry<T>{1, name, nullptr, method};
}
template <class T>
constexpr CTagEntry<T> TagTableEnd() {
  return CTagEntry<T>{};
}
