// clang-format off
// A core public header.
