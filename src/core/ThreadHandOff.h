#pragma once

// Tells ThreadSanitizer of a hand-over from one thread to another that happens inside Qt, which
// is not built with it: a task given to QThreadPool::start or a call posted through the event
// queue (QMetaObject::invokeMethod) is taken by the other thread under Qt's own locks, which the
// sanitizer cannot see. HandOver(token) before the hand-over and TakeOver(token) first thing on the
// other side: what was done before the one is seen as done before the other. Nothing in any other
// build.

#if defined(__SANITIZE_THREAD__)
#define VP_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VP_THREAD_SANITIZER 1
#endif
#endif

#ifdef VP_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

inline void HandOver([[maybe_unused]] const void* token) {
#ifdef VP_THREAD_SANITIZER
  __tsan_release(const_cast<void*>(token));
#endif
}

inline void TakeOver([[maybe_unused]] const void* token) {
#ifdef VP_THREAD_SANITIZER
  __tsan_acquire(const_cast<void*>(token));
#endif
}
