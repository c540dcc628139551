// Two functions of newer glibc releases that the static C++ runtime of the
// portable program refers to, defined here on top of older interfaces. The
// C++ runtime (libstdc++.a, libgcc_eh.a) was built against glibc 2.36; with
// these two the program needs no glibc newer than 2.34, so that it starts
// on the distributions of 2021 and 2022 too. Linked into the portable
// program only (a program that links the shared C++ runtime takes both from
// glibc, where they exist), and hidden: they serve the program's own
// references, and the libraries the window module brings keep glibc's.
// Any thread.
#include <dlfcn.h>
#include <link.h>
#include <stdlib.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace {

struct Search {
  uintptr_t address;
  dl_find_object* result;
  bool found;
};

int VisitObject(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  uintptr_t low = UINTPTR_MAX;
  uintptr_t high = 0;
  bool contains = false;
  void* eh_frame = nullptr;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (ph.p_type == PT_LOAD) {
      const uintptr_t end = start + ph.p_memsz;
      if (start < low) low = start;
      if (end > high) high = end;
      if (search->address >= start && search->address < end) contains = true;
    } else if (ph.p_type == PT_GNU_EH_FRAME) {
      eh_frame = reinterpret_cast<void*>(start);
    }
  }
  if (!contains) return 0;
  *search->result = dl_find_object{};
  search->result->dlfo_map_start = reinterpret_cast<void*>(low);
  search->result->dlfo_map_end = reinterpret_cast<void*>(high);
  search->result->dlfo_eh_frame = eh_frame;
  search->found = true;
  return 1;  // stops the walk
}

}  // namespace

extern "C" {

// glibc 2.35. The unwinder (exceptions) asks it for the unwind table of
// the object that holds a code address: the object's mapping and its
// PT_GNU_EH_FRAME segment, found here by walking the loaded objects with
// dl_iterate_phdr as the unwinder did before 2.35. The link map is not
// filled in; the unwinder does not read it.
__attribute__((visibility("hidden"))) int _dl_find_object(
    void* address, dl_find_object* result) noexcept {
  Search search{reinterpret_cast<uintptr_t>(address), result, false};
  dl_iterate_phdr(VisitObject, &search);
  return search.found ? 0 : -1;
}

// glibc 2.36. Referred to by std::random_device's "arc4random" source,
// which the program never makes; the kernel's generator serves it all the
// same. Like glibc's, it ends the process when the kernel gives nothing.
__attribute__((visibility("hidden"))) uint32_t arc4random() noexcept {
  uint32_t value = 0;
  ssize_t n;
  do {
    n = getrandom(&value, sizeof value, 0);
  } while (n < 0 && errno == EINTR);
  if (n != sizeof value) abort();
  return value;
}

}  // extern "C"
