/*
 * Constant data for the schemes and pipe bores, plus two small helpers. Both tables are found by
 * position: a SchemeKind is the row index in SchemeTable, so rows must keep their order.
 */
#include "schemes.h"

#include <numbers>

namespace orbis {

using namespace errbit;

const std::array<SchemeRow, kSchemeCount> SchemeTable{{
    {"Подача", "Q = M*(h1-h2)", 1, 2, G1Min | G1Max | DtMin},
    {"Обратка", "Q = M*(h1-h2)", 1, 2, G1Min | G1Max | DtMin},
    {"Подача+Р", "Q = M1*(h1-h2)", 2, 2, 0x1F},
    {"Р-Обратка", "Q = M2*(h1-h2)", 2, 2, 0x1F},
    {"Открытая", "Q = M1*(h1-h2) + (M1 - M2)*(h2-hхв)", 2, 3, 0x1F},
    {"Расходомер", "Q - отсутствует", 1, 1, G1Min | G1Max},
    {"Магистраль", "Q = M*h1", 1, 1, G1Min | G1Max},
    {"ГВС циркуляц.", "Q = M1*(h1-hхв) - M2*(h2-hхв)", 2, 3, G1Max | G2Max},
    {"Тупиковая ГВС", "Q = M*(h1-hхв)", 1, 2, G1Max},
    {"Температура", "Q - отсутствует", 0, 1, 0x00},
    {"Источник", "Q = M1*(h1-hп) - M2*(h2-hп)", 3, 3, 0x1F},
    {"НСО", "Q = M1*(h1-hп) + M2*(h2-hх)", 3, 3, 0x1F},
}};

const std::array<DuRow, kDuRows> DuTable{{
    {15, 6, 1},
    {20, 6, 1},
    {25, 16, 1},
    {32, 30, 10},
    {40, 40, 10},
    {50, 60, 10},
    {65, 100, 10},
    {80, 160, 10},
    {100, 300, 100},
    {150, 600, 100},
    {200, 1000, 200},
    {300, 2500, 400},
}};

float GmaxLimit(float d) {
  const long double dd = d;
  // The divisor joins the 4 of the circle area with the 1000000 mm2 in a m2, and 3600 turns
  // seconds into hours. A bore of 50 mm gives about 88.36 m3/h.
  return static_cast<float>(dd * dd * 12.5L * std::numbers::pi_v<long double> * 3600.0L / 4000000.0L);
}

int DuRowOf(int du) {
  for (int i = 0; i < kDuRows; ++i)
    if (DuTable[i].du == du) return i;
  // Only exact diameters match: 50 gives row 5, 51 gives -1.
  return -1;
}

}  // namespace orbis
