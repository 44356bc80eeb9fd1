#pragma once

namespace vorn {

class ConverterTable;

// Adds this folder's converters to the program's table, in the order the
// chain's output step runs them: StyleGuide, A:M SEG, ".at", POV-Ray, DXF,
// 3DMF, FACT output, then Shade output and DXF and 3DMF input.
void addConverters(ConverterTable& table);

}  // namespace vorn
