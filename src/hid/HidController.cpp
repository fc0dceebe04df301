#include "hid/HidController.h"
