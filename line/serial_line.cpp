// SPDX-License-Identifier: MIT
#include "line/serial_line.h"
