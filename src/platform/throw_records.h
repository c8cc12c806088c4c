// The stacks of the last few C++ throws on the current thread, noted by each
// system's throw hook (diagnostics_linux.cpp, diagnostics_win.cpp), so that
// the stack of an exception caught later can still be told.
#pragma once

namespace dalvo::platform::throws {

inline constexpr int kMaxFrames = 64;
inline constexpr unsigned kKept = 8;  // clean-up may throw and catch a few while unwinding

struct Record {
  const void* object = nullptr;
  int depth = 0;
  void* frames[kMaxFrames];
};

inline thread_local Record t_records[kKept];
inline thread_local unsigned t_count = 0;

// The record for a new throw of object; the oldest one is reused.
inline Record& next(const void* object) {
  Record& r = t_records[t_count++ % kKept];
  r.object = object;
  r.depth = 0;
  return r;
}

// The record of object's throw; else the latest one; null when this thread
// threw nothing yet.
inline const Record* find(const void* object) {
  const unsigned kept = t_count < kKept ? t_count : kKept;
  if (kept == 0) return nullptr;
  for (unsigned k = 1; object && k <= kept; ++k) {
    const Record& r = t_records[(t_count - k) % kKept];
    if (r.object == object) return &r;
  }
  return &t_records[(t_count - 1) % kKept];
}

}  // namespace dalvo::platform::throws
