// The process-wide log sink. logf formats printf-style and hands one line
// (without its line break) to the current sink, then to the log file when
// the entry has opened one (logfile.h). Control characters in the line are
// written as visible escapes (EscapeControls), so that text from outside
// can never make two lines of one or move a terminal's cursor; a %s
// argument ends at its first NUL byte, so callers escape outside text that
// may hold one before they pass it. The default sink writes the line
// and "\n" to standard output in one write. SetLogSink is called at most
// once, before any other thread exists; logf may be called from any thread.
#ifndef FRAYMARK_LOG_LOG_H_
#define FRAYMARK_LOG_LOG_H_

#include <functional>
#include <string>

namespace fraymark {

using LogSink = std::function<void(const std::string& line)>;

void logf(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));

// Replaces the sink; returns the previous one (tests restore it).
LogSink SetLogSink(LogSink sink);

// The default sink: writes `line` and "\n" to standard output.
void WriteLineToStdout(const std::string& line);

// Shows the warning about the log file on the current sink if it is still
// due (logf shows it otherwise); the entry calls it before it ends the
// process on an error.
void ShowLogFileWarning();

}  // namespace fraymark

#endif  // FRAYMARK_LOG_LOG_H_
