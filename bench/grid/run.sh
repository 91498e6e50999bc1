#!/usr/bin/env bash
# Sweeps per second of the grid engine against the same circuit's exported Verilog model under
# Verilator (--threads 1) and Icarus Verilog, the same number of sweeps each, the inputs changing
# on every sweep. Run by hand (needs g++, verilator, iverilog); prints the rates and the ratios.
#   bench/grid/run.sh [ADDERS] [SWEEPS]      defaults: 120 chained 16-bit adders, 2000 sweeps
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="$here/../../toolchain/grid/src"
tst="$here/../../toolchain/grid/test"
adders="${1:-120}"
sweeps="${2:-2000}"
out="${VX_BENCH_DIR:-/tmp/vxgrid-bench}"
mkdir -p "$out"
cd "$out"

# Every engine source but the program's entry, the tests and the fuzzers.
mapfile -t lib < <(find "$src" -name '*.cpp' ! -name '*_test.cpp' ! -name main.cpp ! -path '*/fuzz/*' | sort)
cxx=(g++ -std=c++23 -O3 -DNDEBUG -I"$src" -I"$tst")
echo "== building"
"${cxx[@]}" "$here/bench_engine.cpp" "${lib[@]}" -o bench_engine
"${cxx[@]}" "$tst/grid_verilog_main.cpp" "$tst/verilog_export.cpp" "${lib[@]}" -o grid-verilog
python3 "$here/gen_circuit.py" "$adders" > big.kelm
./grid-verilog model big.kelm > model.v
inputs=$(grep -c '^ext ' big.kelm)
outputs=$(grep -c '^out ' big.kelm)
switches=$(grep -c '^  reg s' model.v)
echo "circuit: $adders adders, $switches switches, $inputs inputs, $outputs outputs; $sweeps sweeps"
rm -rf vobj
verilator --cc --exe --build -j "$(nproc)" -O3 --threads 1 -Wno-fatal --top-module grid_model \
  --output-split 20000 --output-split-cfuncs 2000 \
  -CFLAGS "-O2 -DGRID_INPUTS=$inputs -DGRID_OUTPUTS=$outputs" --Mdir vobj -o vbench \
  model.v "$here/bench_verilator.cpp" >verilator.log 2>&1 || { tail -20 verilator.log; exit 1; }
iverilog -DGRID_INPUTS="$inputs" -DGRID_OUTPUTS="$outputs" -o tb.vvp model.v "$here/bench_tb.v"

echo "== running"
read -r _ engine _ echeck < <(./bench_engine big.kelm "$sweeps")
read -r _ veri _ vcheck < <(./vobj/vbench "$sweeps")
# Icarus has no clock of its own: time a run of no sweeps and subtract its start-up.
t() { local s=$(date +%s.%N); vvp -n tb.vvp +sweeps="$1" >"ivl-$1.out"; echo "$(date +%s.%N) - $s" | bc -l; }
base=$(t 0)
full=$(t "$sweeps")
icheck=$(awk '/^check/ {print $2}' "ivl-$sweeps.out")
icarus=$(echo "$sweeps / ($full - $base)" | bc -l)

[ "$echeck" = "$vcheck" ] && [ "$echeck" = "$icheck" ] || {
  echo "MISMATCH: engine $echeck, verilator $vcheck, icarus $icheck"; exit 1; }
printf 'engine      %12.1f sweeps/s\n' "$engine"
printf 'verilator   %12.1f sweeps/s\n' "$veri"
printf 'icarus      %12.1f sweeps/s\n' "$icarus"
printf 'engine / icarus      %8.2f   (goal: above 1)\n' "$(echo "$engine / $icarus" | bc -l)"
printf 'verilator / engine   %8.2f   (goal: at most 3)\n' "$(echo "$veri / $engine" | bc -l)"
echo "all three agree on the outputs of every sweep (check $echeck)"
