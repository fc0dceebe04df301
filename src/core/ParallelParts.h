#pragma once

#include <functional>

// Runs part(0) to part(count - 1) on this thread and the global pool's, each once, and returns
// when all have; rethrows what a part threw. A thread of the pool that starts late finds none
// left, so that this never waits for a part nobody has begun.
void RunParts(int count, std::function<void(int)> part);
