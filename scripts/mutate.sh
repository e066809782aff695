#!/usr/bin/env bash
# Plants known faults in the code, one at a time, to see whether the tests
# notice them. Each fault of the table below names a file, a piece of its
# text and what to put in its place, and the test programs that must catch
# it. The faults are applied in a scratch copy of this tree (never here):
# the copy is built once as it stands and every named suite run to show it
# passes; then per fault the text is replaced, the copy rebuilt, the suite
# run, and the file put back. The end is a table: "caught" (the suite
# failed), "MISSED" (it passed with the fault in), "not applied" (the text no
# longer occurs in the file: the code moved on and the fault wants updating),
# "no build" (the fault does not compile, so it proves nothing).
#
# Run by hand; the test command does not run it. Exits 1 when a fault was
# missed or could not be applied.
#
# Usage: scripts/mutate.sh [--list] [--scratch DIR] [--jobs N] [NAME...]
#   NAME...      only these faults (default: all)
#   --list       print the table and stop
#   --scratch    where the copy and its build live (default build/mutate;
#                kept between runs, so a second run builds only what changed)
#
# A fault's text matches with any run of white space standing for any other,
# so that reformatting does not lose it; every occurrence in the file is
# replaced. The suite is a comma-separated list of test programs (a CTest
# test belongs to a program when the program is its command or one of its
# arguments); "all" is the whole dev suite.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

names=() files=() suites=() froms=() tos=() whats=()
fault() {
  names+=("$1") files+=("$2") suites+=("$3") froms+=("$4") tos+=("$5") whats+=("$6")
}

# ---- the faults ---------------------------------------------------------------
# fault NAME FILE SUITE TEXT REPLACEMENT WHAT-IT-BREAKS

# Driver: lines.
fault line-midpoint-tie driver/raster.h raster_tests,crosscheck_raster_tests \
  'return error >= 0 ? 1 : 0;' 'return error > 0 ? 1 : 0;' \
  'the integer walk takes its unit on a tie one step late'
fault line-depth-tie driver/lines.cpp raster_tests,crosscheck_raster_tests \
  'if (t.depth[at] > d) return;' 'if (t.depth[at] >= d) return;' \
  'a 3D line pixel at the stored depth fails the test (ties must pass)'
fault line-thick-top-row driver/lines.cpp raster_tests,crosscheck_raster_tests \
  'if (y > 0) t.frame[at - static_cast<size_t>(t.width)] = byte;' \
  'if (y > 1) t.frame[at - static_cast<size_t>(t.width)] = byte;' \
  'a thick x-major line on row 1 loses its second row on row 0'
# Driver: fills.
fault fill-last-row driver/fill.h raster_tests,crosscheck_raster_tests \
  'std::min({range.ymax, t.height - 1' 'std::min({range.ymax - 1, t.height - 1' \
  'a polygon loses its bottom row'
fault fill-span-end driver/fill.h raster_tests,crosscheck_raster_tests \
  'static_cast<int64_t>(end.x) - start.x + 1;' 'static_cast<int64_t>(end.x) - start.x;' \
  'a span loses its last pixel'
fault fill-texture-dy-rows driver/fill.h raster_tests,crosscheck_raster_tests \
  'y < range.ymax - 1 && y < t.height - 2' 'y < range.ymax && y < t.height - 1' \
  'the texture y derivative is passed on the last two rows too'
fault palette-nearest-tie driver/palette.cpp driver_core_tests,raster_tests,driver_window_tests \
  'if (d < best) {' 'if (d <= best) {' \
  'PaletteMap takes the highest of equally near system entries'
# Driver: buffer services and text.
fault clear-clip-right driver/services.cpp driver_window_tests,driver_core_tests \
  'if (right > w.width) right = w.width;' 'if (right > w.width) right = w.width - 1;' \
  'a clear reaching past the right edge leaves the last column'
fault text-last-column driver/text.cpp driver_window_tests,driver_core_tests \
  'static_cast<int64_t>(w.width) - x - 1);' 'static_cast<int64_t>(w.width) - x);' \
  'text clipped at the right edge reaches the last column'
# Driver: the AVX2 paths.
fault avx2-palette-piece driver/span_kernels_x86.h raster_tests \
  '_mm256_set1_epi8(static_cast<char>(16 * k - 1))' '_mm256_set1_epi8(static_cast<char>(16 * k))' \
  'the AVX2 byte lookup takes index 16 k from the piece before'
fault avx2-short-run-end driver/span_kernels_x86.h raster_tests \
  '_mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<int16_t>(s.count)), lane));' \
  '_mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<int16_t>(s.count + 1)), lane));' \
  'a short AVX2 run writes one pixel past its end'
fault avx2-depth-tie driver/span_kernels_x86.h raster_tests \
  'const __m256i passes = _mm256_cmpeq_epi16(_mm256_max_epu16(block.stored, block.depths), block.depths);' \
  'const __m256i passes = _mm256_andnot_si256(_mm256_cmpeq_epi16(block.stored, block.depths), _mm256_cmpeq_epi16(_mm256_max_epu16(block.stored, block.depths), block.depths));' \
  'an AVX2 block fails the depth test on ties'
fault avx2-hidden-span-end driver/span_kernels_x86.h raster_tests \
  'static_cast<int16_t>(x - first + n));' 'static_cast<int16_t>(x - first + n - 1));' \
  'the AVX2 test of a short hidden textured span leaves out its last pixel'
fault avx2-shown-rows-one driver/strategies/avx2_path.h raster_tests \
  'if (end.x < start.x) continue;' 'if (end.x <= start.x) continue;' \
  'the AVX2 textured fills leave out a first row of one pixel that shows'
fault avx2-shown-box-last-column driver/span_kernels_x86.h raster_tests \
  '__m256i least = block(lastWide);' '__m256i least = block(lastWide - 1);' \
  'the AVX2 test of a wide hidden triangle leaves out the last column of its box'
fault avx2-shown-box-first-row driver/span_kernels_x86.h raster_tests \
  'if (!_mm256_testz_si256(passes, passes)) return y;' 'if (!_mm256_testz_si256(passes, passes)) return y + 1;' \
  'a wide depth-tested triangle starts one row below its first row that shows'
# facetry.
fault facetry-relative-index plugins/facetry/mesh_builder.h facetry_parser_tests,plugin_tests,crosscheck_plugins_tests \
  'raw > 0 ? raw - 1 : readSoFar + raw;' 'raw > 0 ? raw - 1 : readSoFar + raw - 1;' \
  'a negative index names the element before the one it should'
fault facetry-scale plugins/facetry/plain_reader.h facetry_parser_tests,plugin_tests,crosscheck_plugins_tests \
  'kind == LineKind::Position ? 20.0 : 1.0' 'kind == LineKind::Position ? 20.0 : 20.0' \
  'texture vertices and normals are scaled like positions'
fault facetry-scale-fast plugins/facetry/vertex_scan.h facetry_parser_tests \
  'kind == LineKind::Position ? 20.0 : 1.0' 'kind == LineKind::Position ? 20.0 : 20.0' \
  'the fast vertex reading scales texture vertices and normals like positions'
# cycle.
fault cycle-count-check plugins/cycle/format/cyc_format.h plugin_tests,cycle_memory_tests,crosscheck_plugins_tests \
  'if (header.count < 1) return Refusal::CountBelowOne;' 'if (header.count < 0) return Refusal::CountBelowOne;' \
  'a file of no colours is taken'
fault cycle-last-frame plugins/cycle/reader.cpp plugin_tests,cycle_memory_tests,crosscheck_plugins_tests \
  'info.lastFrame = header.count - 1;' 'info.lastFrame = header.count;' \
  'the bitmap claims one frame more than it has'
# viewport: the clip stage and the camera.
fault clip-far-edges host/viewport/clip_stage.cpp viewport_pipeline_test,viewport_clip_reference_test,viewport_cli_test \
  'static_cast<float>(settings.width - 1); const float maxY = static_cast<float>(settings.height - 1);' \
  'static_cast<float>(settings.width); const float maxY = static_cast<float>(settings.height);' \
  'faces are cut at the column and row past the picture'
fault clip-cut-flag host/viewport/clip_stage.cpp viewport_pipeline_test,viewport_clip_reference_test,viewport_cli_test \
  'c.flag = sIn ? kEdgeSkip : s.flag;' 'c.flag = s.flag;' \
  'a segment along a cut is drawn as an edge'
fault clip-near-plane host/viewport/clip_stage.cpp viewport_pipeline_test,viewport_clip_reference_test,viewport_cli_test \
  'return v.vz - nearZ;' 'return v.vz - 0.5f * nearZ;' \
  'faces are cut at half the near distance, not at the near plane'
fault vertex-inside-margin host/viewport/vertex_stage.cpp viewport_pipeline_test,viewport_clip_reference_test,viewport_cli_test \
  'sx >= -0.5 && sx < settings.width - 0.5' 'sx >= -1.5 && sx < settings.width + 0.5' \
  'a corner up to a pixel outside the picture is clamped in, not cut'
fault camera-centre host/viewport/camera.cpp viewport_pipeline_test,viewport_clip_reference_test,viewport_cli_test \
  'cam.cx = 0.5 * (width - 1);' 'cam.cx = 0.5 * width;' \
  'the picture centre half a pixel right'
fault camera-fit-side host/viewport/camera.cpp viewport_pipeline_test,viewport_clip_reference_test,viewport_cli_test \
  'cam.focal = 0.5 * std::min(width, height)' 'cam.focal = 0.5 * std::max(width, height)' \
  'the fit uses the wider side of the picture'
# The platform.
fault platform-nearest-tie platform/common/system_palette.cpp platform_rules_tests,platform_tests,driver_window_tests \
  'if (d < best) {' 'if (d <= best) {' \
  'a background palette maps onto the highest of equally near entries'
fault platform-blit-last-row platform/offscreen/gdi.cpp platform_tests,driver_window_tests \
  'std::min({int64_t{height}, d.clip.bottom - dy' 'std::min({int64_t{height} - 1, d.clip.bottom - dy' \
  'a blit leaves out its last row'

# ---- the run --------------------------------------------------------------------

list=0 scratch=$root/build/mutate jobs=6 only=()
while (($#)); do
  case $1 in
  --list) list=1 ;;
  --scratch) scratch=$2; shift ;;
  --jobs) jobs=$2; shift ;;
  -h | --help) sed -n '2,26p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  -*) echo "mutate.sh: unknown option $1" >&2; exit 2 ;;
  *) only+=("$1") ;;
  esac
  shift
done

if ((list)); then
  for i in "${!names[@]}"; do
    printf '%-24s %-40s %s\n    %s\n' "${names[i]}" "${files[i]}" "${suites[i]}" "${whats[i]}"
  done
  exit 0
fi

chosen=()
for i in "${!names[@]}"; do
  if ((${#only[@]} == 0)); then chosen+=("$i"); continue; fi
  for n in "${only[@]}"; do [[ $n == "${names[i]}" ]] && chosen+=("$i"); done
done
for n in "${only[@]}"; do
  printf '%s\n' "${names[@]}" | grep -qx -- "$n" || { echo "mutate.sh: no fault named $n" >&2; exit 2; }
done

# The scratch copy: the files git knows here (changes not yet committed
# included), copied only where they differ, so that the build there stays
# incremental between runs.
src=$scratch/src
mkdir -p "$src"
echo "== copying the tree to $src" >&2
while IFS= read -r -d '' f; do
  [[ -f $f ]] || continue
  if ! cmp -s "$f" "$src/$f"; then
    mkdir -p "$(dirname "$src/$f")"
    cp "$f" "$src/$f"
  fi
done < <(git ls-files -z --cached --others --exclude-standard)

log=$scratch/logs
rm -rf "$log"
mkdir -p "$log"
build() { (cd "$src" && cmake --preset dev && cmake --build --preset dev -j "$jobs") >"$1" 2>&1; }

# CTest's tests of a suite, as a regular expression of their names.
suite_regex() {
  local programs=$1
  (cd "$src" && ctest --preset dev --show-only=json-v1) | jq -r --arg p "$programs" '
    ($p | split(",")) as $want
    | [.tests[] | select($p == "all" or any(.command[]?; (split("/") | last) as $b | $want | index($b)))
       | .name | gsub("(?<c>[][.*+?^$(){}|\\\\])"; "\\\(.c)")]
    | if length == 0 then "" else "^(" + join("|") + ")$" end'
}

run_suite() { # suite log
  local regex
  regex=$(suite_regex "$1")
  [[ -n $regex ]] || { echo "no tests found for $1" >"$2"; return 2; }
  (cd "$src" && ctest --preset dev -j "$jobs" --timeout 300 -R "$regex") >"$2" 2>&1
}

echo "== building the copy as it stands" >&2
build "$log/baseline-build.log" || { echo "the unchanged copy does not build; see $log/baseline-build.log" >&2; exit 1; }
declare -A baseline_ok
for i in "${chosen[@]}"; do
  s=${suites[i]}
  [[ -n ${baseline_ok[$s]:-} ]] && continue
  echo "== suite $s without any fault" >&2
  if ! run_suite "$s" "$log/baseline-${s//,/+}.log"; then
    echo "suite $s fails without any fault; see $log/baseline-${s//,/+}.log" >&2
    exit 1
  fi
  baseline_ok[$s]=1
done

# The white-space-tolerant pattern of a piece of text.
pattern_of() { perl -e '$_ = shift; s/^\s+|\s+$//g; print join("\\s+", map { quotemeta } split /\s+/);' "$1"; }

results=() missed=0 unapplied=0
for i in "${chosen[@]}"; do
  name=${names[i]} file=$src/${files[i]}
  echo "== $name: ${files[i]}" >&2
  if [[ ! -f $file ]]; then
    results+=("not applied (no file ${files[i]})"); unapplied=$((unapplied + 1)); continue
  fi
  cp "$file" "$log/$name.orig"
  count=$(PATTERN=$(pattern_of "${froms[i]}") TO=${tos[i]} perl -0777 -i -pe '
      BEGIN { $n = 0 } $n += s/$ENV{PATTERN}/$ENV{TO}/g; END { print STDERR $n }' "$file" 2>&1 >/dev/null)
  if [[ $count == 0 ]]; then
    results+=("not applied (text not found)"); unapplied=$((unapplied + 1))
    cp "$log/$name.orig" "$file"
    continue
  fi
  diff -u "$log/$name.orig" "$file" >"$log/$name.diff" || true
  if ! build "$log/$name-build.log"; then
    results+=("no build"); unapplied=$((unapplied + 1))
  elif run_suite "${suites[i]}" "$log/$name-test.log"; then
    results+=("MISSED"); missed=$((missed + 1))
  else
    results+=("caught ($(grep -c -E '\*\*\*(Failed|Exception|Timeout)|Failed +[0-9.]+ sec' "$log/$name-test.log" || true) failing)")
  fi
  # Put back with a new time stamp, so that the next build remakes what the
  # fault touched.
  cp "$log/$name.orig" "$file"
  touch "$file"
done

echo
printf '%-24s %-38s %-70s %s\n' fault file suite result
for k in "${!chosen[@]}"; do
  i=${chosen[k]}
  printf '%-24s %-38s %-70s %s\n' "${names[i]}" "${files[i]}" "${suites[i]}" "${results[k]}"
done
echo
echo "${#chosen[@]} faults: $((${#chosen[@]} - missed - unapplied)) caught, $missed missed, $unapplied not applied or not built (logs in $log)"
# Leave the copy built as it stands.
build "$log/final-build.log" || true
((missed == 0 && unapplied == 0))
