// A POSIX program inherits its parent's terminal: nothing to attach.
#include "platform/console.h"

namespace fraymark {

void ensureConsole() {}

}  // namespace fraymark
