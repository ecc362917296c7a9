// clang-format off
// A common public header.
