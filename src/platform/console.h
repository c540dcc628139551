// Console attachment for the console run modes. A Windows GUI program has
// no console of its own: when standard output is unusable, it attaches to
// its parent's console and writes there. Elsewhere a program always has its
// parent's terminal and this does nothing. Called once, by the entry.
#ifndef FRAYMARK_PLATFORM_CONSOLE_H_
#define FRAYMARK_PLATFORM_CONSOLE_H_

namespace fraymark {

void ensureConsole();

}  // namespace fraymark

#endif  // FRAYMARK_PLATFORM_CONSOLE_H_
