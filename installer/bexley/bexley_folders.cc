/*
 * Turns the text of a folder number into a number and that number into a path below a given user's
 * home. ParseFolderNumber and FolderOfUser keep no state; the caller finds the user in between,
 * through the sources that DesktopUserSourcesInUse answers. Those are the system's unless a test
 * has set others.
 */
#include "installer/bexley/bexley_folders.h"

#include "platform/base/url.h"

namespace bexley {
namespace {

// Not owned: the object must outlive its use here, or be reset with null first.
const platform::os::DesktopUserSources* g_test_sources = nullptr;

// The range check comes before the narrowing cast, which would otherwise turn U+0130 into 0x30,
// the digit '0'.
int HexDigitOf(char16_t c) {
  return c < 0x80 ? platform::base::HexDigitValue(static_cast<char>(c)) : -1;
}

}  // namespace

bool ParseFolderNumber(const std::u16string& text, int* number) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
    negative = text[i++] == u'-';
  // Unsigned, so too many digits wrap around instead of overflowing a signed int.
  uint32_t value = 0;
  bool any_digit = false;
  if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    for (i += 2; i < text.size() && HexDigitOf(text[i]) >= 0; ++i, any_digit = true)
      value = value * 16 + static_cast<uint32_t>(HexDigitOf(text[i]));
  } else {
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i, any_digit = true)
      value = value * 10 + static_cast<uint32_t>(text[i] - u'0');
  }
  // Catches empty text, a lone sign and a bare "0x". Text after the digits is ignored: "26abc"
  // gives 26.
  if (!any_digit)
    return false;
  *number = static_cast<int>(negative ? 0u - value : value);
  return true;
}

bool FolderOfUser(const platform::os::UserRecord& user, int number, std::string* path) {
  // An empty home would turn "/.config" into a path at the root.
  if (user.home.empty())
    return false;
  const std::string& home = user.home;
  using platform::os::UserDirOfHome;
  // Only the low byte chooses: 0x801A becomes 0x1A, which is 26, while -1 becomes 255 and has no
  // folder.
  switch (number & 0xFF) {
    case 0:
    case 16:
      *path = UserDirOfHome(home, "XDG_DESKTOP_DIR", "Desktop");
      return true;
    case 2:
      *path = home + "/.local/share/applications";
      return true;
    case 5:
      *path = UserDirOfHome(home, "XDG_DOCUMENTS_DIR", "Documents");
      return true;
    case 7:
      *path = home + "/.config/autostart";
      return true;
    case 13:
      *path = UserDirOfHome(home, "XDG_MUSIC_DIR", "Music");
      return true;
    case 14:
      *path = UserDirOfHome(home, "XDG_VIDEOS_DIR", "Videos");
      return true;
    case 26:
      *path = home + "/.config";
      return true;
    case 28:
      *path = home + "/.local/share";
      return true;
    case 39:
      *path = UserDirOfHome(home, "XDG_PICTURES_DIR", "Pictures");
      return true;
    case 40:
      *path = home;
      return true;
    default:
      return false;
  }
}

void SetDesktopUserSourcesForTesting(const platform::os::DesktopUserSources* sources) {
  g_test_sources = sources;
}

const platform::os::DesktopUserSources& DesktopUserSourcesInUse() {
  static const platform::os::DesktopUserSources system = platform::os::DesktopUserSources::System();
  return g_test_sources ? *g_test_sources : system;
}

}  // namespace bexley
