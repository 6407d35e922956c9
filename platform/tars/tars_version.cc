// Placeholder translation unit until the codec lands.
namespace platform::tars {
int CodecVersion() { return 1; }
}  // namespace platform::tars
