// Micro-benchmarks of the text forms that dominate reading every cell.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "model/CellText.h"

using namespace tabulon;

namespace {

std::vector<Variant> Values(VarType type) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> number(-1e6, 1e6);
  std::uniform_int_distribution<int> day(36526, 45526);
  std::vector<Variant> values;
  for (int i = 0; i < 4096; ++i) {
    switch (type) {
      case VarType::Double: values.push_back(Variant::FromDouble(number(rng) / 7)); break;
      case VarType::Empty: {  // short decimals: 1 to 6 places, as most stored numbers
        double scale = std::pow(10.0, 1 + i % 6);
        values.push_back(Variant::FromDouble(std::round(number(rng) * scale) / scale));
        break;
      }
      case VarType::Date: values.push_back(Variant::FromDate(day(rng) + (i % 3 ? 0 : 0.37))); break;
      default: values.push_back(Variant::FromDouble(static_cast<int>(number(rng))));
    }
  }
  return values;
}

void Render(benchmark::State& state, VarType type) {
  std::vector<Variant> values = Values(type);
  std::string out;
  size_t i = 0;
  for (auto _ : state) {
    out.clear();
    AppendCellText(out, values[i++ & 4095]);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_Decimal(benchmark::State& s) { Render(s, VarType::Double); }
void BM_ShortDecimal(benchmark::State& s) { Render(s, VarType::Empty); }
void BM_Date(benchmark::State& s) { Render(s, VarType::Date); }
void BM_Integral(benchmark::State& s) { Render(s, VarType::Integer); }
BENCHMARK(BM_Decimal);
BENCHMARK(BM_ShortDecimal);
BENCHMARK(BM_Date);
BENCHMARK(BM_Integral);

}  // namespace

BENCHMARK_MAIN();
