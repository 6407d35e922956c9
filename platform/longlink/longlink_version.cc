// Placeholder translation unit until the kit lands.
namespace base_chat {
int KitVersion() { return 1; }
}  // namespace base_chat
