#include "ui/notification.h"
