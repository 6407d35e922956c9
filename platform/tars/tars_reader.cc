/*
 * Words the refusals of the reader's templates and hands them to InputStream::Fail, which keeps
 * the first reason only, so a field name reported after an inner read has failed the stream does
 * not replace that read's reason.
 */
#include "tars/tars_reader.h"

#include <string>

namespace platform::tars {

void FailMissingField(InputStream& in, uint32_t tag, const char* name) {
  in.Fail("require field not exist, tag: " + std::to_string(tag) + " (" + name + ")");
}

void FailFieldRead(InputStream& in, const char* name) {
  in.Fail(std::string("read failed at field ") + name);
}

void FailValueFit(InputStream& in, int64_t raw, const char* what) {
  in.Fail("value " + std::to_string(raw) + " does not fit " + what);
}

void FailNotAStruct(InputStream& in, HeadType type) {
  in.Fail(std::string("type mismatch: struct expected, got ") + HeadTypeName(type));
}

}  // namespace platform::tars
