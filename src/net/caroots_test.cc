/*
 * Runs FindCaRoots against machines made up in memory, so the results don't depend on where the
 * test runs. Each FakeSystem turns its three containers into a CaProbe, FindCaRoots asks that
 * probe, and the test compares the returned file and folder list with the expected text. One test
 * walks a table of whole systems and variable settings; the other derives its systems from
 * kCaBundleFiles and so follows changes to that list.
 */
#include "net/caroots.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace fraymark {
namespace {

// A machine: its environment, its files and its folders.
struct FakeSystem {
  // The table below fills these fields by position, so their order matters: {{},
  // {"/etc/ssl/cert.pem"}, {}} is a machine with no variables, one file and no folders.
  std::map<std::string, std::string> env;
  std::set<std::string> files;
  // Kept apart from the files, so a path listed only here fails is_file. The set sorts /etc/pki
  // before /etc/ssl, so the order expected for both folders can only come from kCaDirs.
  std::set<std::string> dirs;

  // The lambdas hold a pointer to this object, not copies of its containers, so the FakeSystem
  // must outlive the probe.
  CaProbe Probe() const {
    return CaProbe{
        .getenv =
            [this](const std::string& name) -> std::optional<std::string> {
          auto it = env.find(name);
          // A missing name gives nullopt while a variable set to "" gives an empty string, so the
          // two states reach FindCaRoots as different values.
          if (it == env.end()) return std::nullopt;
          return it->second;
        },
        .is_file = [this](const std::string& p) { return files.contains(p); },
        .is_dir = [this](const std::string& p) { return dirs.contains(p); },
    };
  }
};

TEST(CaRootsTest, ProbingOrder) {
  struct Case {
    const char* name;
    FakeSystem sys;
    std::string file;
    std::string dirs;
  };
  const Case cases[] = {
      {"debian",
       {{},
        {"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/cert.pem"},
        {"/etc/ssl/certs"}},
       "/etc/ssl/certs/ca-certificates.crt",
       "/etc/ssl/certs"},
      {"fedora",
       {{},
        {"/etc/pki/tls/certs/ca-bundle.crt", "/etc/pki/tls/cacert.pem",
         "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"},
        {"/etc/pki/tls/certs"}},
       "/etc/pki/tls/certs/ca-bundle.crt",
       "/etc/pki/tls/certs"},
      {"opensuse",
       {{}, {"/etc/ssl/ca-bundle.pem"}, {"/etc/ssl/certs"}},
       "/etc/ssl/ca-bundle.pem",
       "/etc/ssl/certs"},
      {"centos 7",
       {{}, {"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"}, {}},
       "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
       ""},
      {"alpine", {{}, {"/etc/ssl/cert.pem"}, {}}, "/etc/ssl/cert.pem", ""},
      {"both folders, in their order",
       {{}, {}, {"/etc/pki/tls/certs", "/etc/ssl/certs"}},
       "",
       "/etc/ssl/certs:/etc/pki/tls/certs"},
      // A folder where a bundle file is expected is not a bundle.
      {"folder at a bundle's path",
       {{}, {"/etc/ssl/cert.pem"}, {"/etc/ssl/certs/ca-certificates.crt"}},
       "/etc/ssl/cert.pem",
       ""},
      {"nothing", {}, "", ""},
      // The variables win over every known place, and are taken as given
      // even when nothing is there, as OpenSSL takes them.
      {"SSL_CERT_FILE",
       {{{"SSL_CERT_FILE", "/home/p/ca.pem"}},
        {"/etc/ssl/certs/ca-certificates.crt"},
        {"/etc/ssl/certs"}},
       "/home/p/ca.pem",
       "/etc/ssl/certs"},
      {"SSL_CERT_FILE naming nothing",
       {{{"SSL_CERT_FILE", "/missing.pem"}}, {"/etc/ssl/cert.pem"}, {}},
       "/missing.pem",
       ""},
      {"SSL_CERT_DIR",
       {{{"SSL_CERT_DIR", "/opt/a:/opt/b"}},
        {"/etc/pki/tls/certs/ca-bundle.crt"},
        {"/etc/ssl/certs", "/etc/pki/tls/certs"}},
       "/etc/pki/tls/certs/ca-bundle.crt",
       "/opt/a:/opt/b"},
      {"both variables",
       {{{"SSL_CERT_FILE", "/f.pem"}, {"SSL_CERT_DIR", "/d"}},
        {"/etc/ssl/certs/ca-certificates.crt"},
        {"/etc/ssl/certs"}},
       "/f.pem",
       "/d"},
      // Empty variables count as unset.
      {"empty variables",
       {{{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", ""}},
        {"/etc/ssl/ca-bundle.pem"},
        {"/etc/pki/tls/certs"}},
       "/etc/ssl/ca-bundle.pem",
       "/etc/pki/tls/certs"},
  };
  for (const Case& c : cases) {
    CaRoots roots = FindCaRoots(c.sys.Probe());
    EXPECT_EQ(roots.file, c.file) << c.name;
    EXPECT_EQ(roots.dirs, c.dirs) << c.name;
    // Only the "nothing" case expects true here; either part alone makes the result non-empty.
    EXPECT_EQ(roots.empty(), c.file.empty() && c.dirs.empty()) << c.name;
  }
}

// Every known bundle path is looked at, each before the ones after it.
TEST(CaRootsTest, EachBundleFileWinsOverTheLaterOnes) {
  for (size_t i = 0; i < kCaBundleFiles.size(); ++i) {
    FakeSystem sys;
    // Round i holds entries i to the last: with i = 2, the first two paths are absent and the
    // third must win. A path the search skipped would fail its own round.
    for (size_t j = i; j < kCaBundleFiles.size(); ++j) {
      sys.files.insert(std::string(kCaBundleFiles[j]));
    }
    EXPECT_EQ(FindCaRoots(sys.Probe()).file, kCaBundleFiles[i]);
  }
}

}  // namespace
}  // namespace fraymark
