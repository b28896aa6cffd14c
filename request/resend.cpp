#include "request/file_mark.h"
