#include "ostrel/facedetection.h"
