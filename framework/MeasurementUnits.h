// The framework's default units of time, frequency and voltage.
#ifndef MEM_FRAMEWORK_MEASUREMENT_UNITS_H
#define MEM_FRAMEWORK_MEASUREMENT_UNITS_H

#include <string>

class MeasurementUnits {
 public:
  // A unit's text and its four numbers, in this order. What the numbers mean
  // belongs to the unit operations, which the module does not carry.
  struct UnitRecord {
    std::string mText;
    double mValue1 = 0.0;
    double mValue2 = 1.0;
    double mValue3 = -1.0;
    double mValue4 = 1.0;
  };

  static UnitRecord sTimeUnit;
  static UnitRecord sFreqUnit;
  static UnitRecord sVoltageUnit;
};

#endif
