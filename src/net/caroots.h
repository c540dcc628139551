// Where the system keeps the root certificates that server certificates are
// verified against. Linux distributions keep them in different places, so a
// program that runs on all of them looks at run time, in the order Go's
// crypto/x509 uses: the OpenSSL variables first, then the known bundle
// files, then the known hashed folders. Pure logic over a probe of the
// environment and the file system; any thread.
#ifndef FRAYMARK_NET_CAROOTS_H_
#define FRAYMARK_NET_CAROOTS_H_

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace fraymark {

// The bundle files, most common first: Debian, Ubuntu, Arch and SteamOS;
// Fedora and RHEL; openSUSE; OpenELEC; CentOS and RHEL 7; Alpine.
inline constexpr std::array<std::string_view, 6> kCaBundleFiles = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/cacert.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/cert.pem",
};

// Folders of certificates named by their subject's hash (OpenSSL's
// c_rehash layout).
inline constexpr std::array<std::string_view, 2> kCaDirs = {
    "/etc/ssl/certs",
    "/etc/pki/tls/certs",
};

// What FindCaRoots asks of the system.
struct CaProbe {
  // An environment variable's value; nullopt when unset.
  std::function<std::optional<std::string>(const std::string&)> getenv;
  // Whether a path names a readable regular file (a symbolic link to one
  // counts).
  std::function<bool(const std::string&)> is_file;
  // Whether a path names a folder.
  std::function<bool(const std::string&)> is_dir;
};

struct CaRoots {
  // A PEM bundle; empty when none was found.
  std::string file;
  // Hashed folders separated by ':', as OpenSSL takes them; empty when
  // none was found.
  std::string dirs;

  bool empty() const { return file.empty() && dirs.empty(); }
};

// The file and the folders to verify against. The file is SSL_CERT_FILE
// when it is set and not empty (taken as given, as OpenSSL does), else the
// first of kCaBundleFiles that is a file. The folders are SSL_CERT_DIR when
// it is set and not empty (a ':'-separated list, taken as given), else
// those of kCaDirs that exist. The two are chosen independently, so that
// SSL_CERT_FILE adds a bundle without hiding the system's folders.
CaRoots FindCaRoots(const CaProbe& probe);

}  // namespace fraymark

#endif  // FRAYMARK_NET_CAROOTS_H_
