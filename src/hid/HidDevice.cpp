#include "hid/HidDevice.h"
