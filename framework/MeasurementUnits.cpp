#include <iostream>

#include "framework/MeasurementUnits.h"

MeasurementUnits::UnitRecord MeasurementUnits::sTimeUnit;
MeasurementUnits::UnitRecord MeasurementUnits::sFreqUnit;
MeasurementUnits::UnitRecord MeasurementUnits::sVoltageUnit;
