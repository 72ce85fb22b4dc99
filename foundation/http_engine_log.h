// The HTTP engine's log hook: one process-wide function through which the session and the
// transport write every line. Null (the start value) means they write nothing. Callers set it to
// HttpEngineLog before they build a session; setting the same value again is harmless.
#pragma once

#include <atomic>

using HttpEngineLogHook = void (*)(int code, const char* format, ...);

std::atomic<HttpEngineLogHook>& HttpEngineLogHookSlot();

inline void SetHttpEngineLogHook(HttpEngineLogHook hook) { HttpEngineLogHookSlot().store(hook, std::memory_order_release); }
inline HttpEngineLogHook GetHttpEngineLogHook() { return HttpEngineLogHookSlot().load(std::memory_order_acquire); }

// Writes one engine line with the code 0 when the hook is set.
template <typename... Args>
void EngineLog(const char* format, Args... args) {
  if (HttpEngineLogHook hook = GetHttpEngineLogHook()) hook(0, format, args...);
}
