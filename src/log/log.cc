#include "log/log.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

#include "log/logfile.h"
#include "platform/sys.h"
#include "text/quote.h"

namespace fraymark {
namespace {

LogSink& Sink() {
  static LogSink sink = WriteLineToStdout;
  return sink;
}

}  // namespace

void WriteLineToStdout(const std::string& line) {
  // One write per line; a failed write is ignored.
  (void)sys::WriteStdout(line + "\n");
}

// A log file that could not be written is reported once, on the current
// sink only: after the line that failed, which has already gone to the
// sink; the start line, which goes to the file alone, before the next line.
void ShowLogFileWarning() {
  if (auto warning = TakeLogFileWarning()) Sink()(EscapeControls(*warning));
}

LogSink SetLogSink(LogSink sink) {
  return std::exchange(Sink(), std::move(sink));
}

void logf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string line;
  if (n > 0) {
    line.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(line.data(), line.size(), format, args);
    line.resize(static_cast<size_t>(n));
  }
  va_end(args);
  // Text from outside (a service's answer, a folder's name, a record of the
  // game's file) may hold line breaks and terminal escapes: every line is
  // written as one line, its controls visible.
  line = EscapeControls(line);
  ShowLogFileWarning();
  Sink()(line);
  WriteLogFile(line);
  ShowLogFileWarning();
}

}  // namespace fraymark
