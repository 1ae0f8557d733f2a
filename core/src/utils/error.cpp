#include "utils/error.hpp"
