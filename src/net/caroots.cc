/*
 * Chooses the CA file and folders separately, each from its environment variable if that is set
 * and not empty, else by probing a built-in list.
 */
#include "net/caroots.h"

namespace fraymark {

CaRoots FindCaRoots(const CaProbe& probe) {
  CaRoots roots;
  if (auto file = probe.getenv("SSL_CERT_FILE"); file && !file->empty()) {
    roots.file = *file;
  } else {
    for (std::string_view candidate : kCaBundleFiles) {
      if (probe.is_file(std::string(candidate))) {
        roots.file = candidate;
        break;
      }
    }
  }
  if (auto dirs = probe.getenv("SSL_CERT_DIR"); dirs && !dirs->empty()) {
    roots.dirs = *dirs;
  } else {
    for (std::string_view candidate : kCaDirs) {
      if (!probe.is_dir(std::string(candidate))) continue;
      // Unlike the file search, this keeps every folder that exists: /a and /b give "/a:/b".
      if (!roots.dirs.empty()) roots.dirs += ':';
      roots.dirs += candidate;
    }
  }
  return roots;
}

}  // namespace fraymark
