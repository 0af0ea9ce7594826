#include <gtest/gtest.h>

#include "core/text.hpp"
