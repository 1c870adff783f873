#include "core/Registry.h"
