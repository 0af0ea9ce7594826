// The error classes are header-only; this unit anchors them in the library.
#include "core/errors.hpp"
