#pragma once

#include "host/procedure_set.h"

extern const DriverProcedureSet kCurrentDriver;
