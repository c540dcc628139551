// The six usual installation folders of the game on Windows.
#include "platform/gamedirs.h"

namespace fraymark {

std::vector<std::string> DefaultGameFolders() {
  return {
      "C:\\Program Files (x86)\\World of Warcraft",
      "C:\\Program Files\\World of Warcraft",
      "C:\\World of Warcraft",
      "D:\\World of Warcraft",
      "D:\\Games\\World of Warcraft",
      "E:\\World of Warcraft",
  };
}

}  // namespace fraymark
