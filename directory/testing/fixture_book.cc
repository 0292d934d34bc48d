#include "directory/testing/fixture.h"
