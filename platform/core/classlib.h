// Everything a program built on the class library includes.
#pragma once

#include "application.h"
#include "controls.h"
#include "entry.h"
#include "exception.h"
#include "form.h"
#include "published.h"
#include "runtime.h"
#include "timer.h"
#include "types.h"
