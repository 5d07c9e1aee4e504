#!/usr/bin/env bash
# The player's own frames as one table: bench_frames over the director's tour
# (fixed 0.04 s steps) at the quality the player chooses and at level 4, at
# 1024x768 and 1920x1080, in an X window on an Xvfb of its own and headless,
# with the rasteriser on 8 threads and on 2 (LP_NUM_THREADS). Columns: mean
# and 95th-percentile frame ms, process CPU ms a frame, Present ms, peak
# resident MB, one full-screen pass ms and the mean frame in such passes.
#
#   scripts/frames-table.sh [--seconds S] [--set all|goals] [--cores LIST] [--out FILE]
#   scripts/frames-table.sh --player [--cold] [--seconds S] [--size WxH] [--cores LIST]
#
# --seconds  scene seconds of the tour (default 60)
# --set      goals (default): at the full tour, the chosen quality with 8
#            threads at both sizes, window and headless (what the goals are
#            stated for); at a short tour (3 s of it run first uncounted, then
#            a fifteenth of the tour, at least 3 s) the chosen quality in a
#            window with LP_NUM_THREADS=2 and level 4 in a window with 8.
#            all: the 16 runs at the full tour.
# --short, --warmup  the short tour's counted and uncounted seconds
# --cores    run everything under taskset -c LIST
# --out      also write the table to FILE (markdown)
# --player   instead: the player as a user starts it, full screen on an Xvfb
#            of the size given (default 1920x1080), own HOME, sound to a null
#            device; after --seconds (default 60) its resident memory, then
#            SIGTERM and the log's "Average FPS" line. The new HOME's cache is
#            filled first by a start run as long and not counted, as a user's
#            earlier start fills it (--cold: the first start is the one
#            measured). Each start reports the programs it compiled (the
#            program binaries it wrote) and its time to the first frame.
# The benchmark is built first when missing (scripts/build.sh default bench_frames).
set -euo pipefail
if [[ ${1:-} == --help || ${1:-} == -h ]]; then sed -n '2,/^set /s/^# \{0,1\}//p' "$0" | grep -v '^set '; exit 0; fi
cd "$(dirname "$0")/.."
seconds=60 set=goals cores= out= player=0 cold=0 size=1920x1080 short= warmup=3
while (($#)); do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --set) set=$2; shift 2 ;;
    --short) short=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --player) player=1; shift ;;
    --cold) cold=1; shift ;;
    --size) size=$2; shift 2 ;;
    *) echo "frames-table: unknown argument $1" >&2; exit 2 ;;
  esac
done
pin=()
[[ -n $cores ]] && pin=(taskset -c "$cores")

if ((player)); then
  [[ -x build/default/bin/tarnhollow ]] || scripts/build.sh default programs
  scratch=$(mktemp -d /tmp/frames-player.XXXXXX)
  # A display number Xvfb picks itself; its screen is the player's monitor.
  "${pin[@]}" Xvfb -displayfd 5 -screen 0 "${size}x24" -nolisten tcp 5>"$scratch/display" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 100); do [[ -s $scratch/display ]] && break; sleep 0.1; done
  display=:$(head -1 "$scratch/display")
  echo "player: full screen ${size} on $display, HOME=$scratch, load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  starts=(measured)
  ((cold)) || starts=(uncounted measured)
  for start in "${starts[@]}"; do
    touch "$scratch/started"
    sleep 1.1  # the binaries it writes are newer by the file system's clock
    launched=$(date +%H:%M:%S.%N)  # the log's own clock, local time
    HOME=$scratch XDG_CONFIG_HOME=$scratch/config XDG_STATE_HOME=$scratch/state XDG_CACHE_HOME=$scratch/cache \
      ALSOFT_DRIVERS=null DISPLAY=$display "${pin[@]}" build/default/bin/tarnhollow >/dev/null 2>&1 &
    pid=$!
    sleep "$seconds"
    rss=$(awk '/VmRSS/{print $2}' "/proc/$pid/status")
    hwm=$(awk '/VmHWM/{print $2}' "/proc/$pid/status")
    kill -TERM "$pid"
    for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    compiled=$(find "$scratch/cache/d3d9gl" -type f -newer "$scratch/started" 2>/dev/null | wc -l)
    cached=$(find "$scratch/cache/d3d9gl" -type f 2>/dev/null | wc -l)
    log=$(find "$scratch" -name '*.log' -print0 | xargs -0 grep -l "Average FPS" 2>/dev/null | head -1)
    # The log stamps hh:mm:ss:0mmm; the first frame's line follows its drawing.
    first=$(grep -a -m1 "Total video memory used" "$log" 2>/dev/null | cut -d' ' -f1 |
            awk -F: -v t="$launched" '{ split(t, l, ":"); d = $1 * 3600 + $2 * 60 + $3 + $4 / 1000 - (l[1] * 3600 + l[2] * 60 + l[3])
                                        if (d < 0) d += 86400; printf "%.1f", d }')
    echo "player ($start start): after ${seconds} s resident $((rss / 1024)) MB (peak $((hwm / 1024)) MB)," \
      "programs compiled $compiled of $cached cached, first frame after ${first:-?} s, load: $(cut -d' ' -f1-3 /proc/loadavg)"
  done
  kill -TERM "$xvfb"; wait "$xvfb" 2>/dev/null || true
  log=$(find "$scratch" -name '*.log' -print0 | xargs -0 grep -l "Average FPS" 2>/dev/null | head -1)
  if [[ -n $log ]]; then
    echo "player: $(grep -a "Average FPS" "$log" | tail -1) ($log)"
  else
    echo "player: no \"Average FPS\" in any log under $scratch" >&2
    exit 1
  fi
  exit 0
fi

[[ -x build/default/bench/bench_frames ]] || scripts/build.sh default bench_frames
results=$(mktemp -d /tmp/frames-table.XXXXXX)
[[ -n $short ]] || short=$(awk -v s="$seconds" 'BEGIN { t = s / 15; if (t < 3) t = 3; print t }')
# Runs: threads, benchmark filter, uncounted seconds first, counted seconds.
if [[ $set == all ]]; then
  runs=("8|^Tour/|0|$seconds" "2|^Tour/|0|$seconds")
else
  runs=("8|^Tour/chosen/|0|$seconds" "2|^Tour/chosen/.*/window|$warmup|$short" "8|^Tour/level4/.*/window|$warmup|$short")
fi
start=$(date +%s)
echo "frames-table: $(nproc) cores, load before: $(cut -d' ' -f1-3 /proc/loadavg), results in $results"
for run in "${runs[@]}"; do
  IFS='|' read -r threads filter warmup tour <<<"$run"
  json=$results/t${threads}_w${warmup}_$(echo "$filter" | tr -dc 'a-z0-9').json
  t0=$(date +%s)
  LP_NUM_THREADS=$threads TARN_FRAMES_WARMUP=$warmup TARN_FRAMES_SECONDS=$tour "${pin[@]}" \
    build/default/bench/bench_frames --benchmark_filter="$filter" --benchmark_out="$json" \
    --benchmark_out_format=json >"${json%.json}.log" 2>&1
  echo "$warmup" >"${json%.json}.warmup"
  echo "frames-table: LP_NUM_THREADS=$threads $filter (${warmup}+${tour} s of tour) took $(($(date +%s) - t0)) s," \
    "load $(cut -d' ' -f1-3 /proc/loadavg)"
done
echo "frames-table: all runs $(($(date +%s) - start)) s, load after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$results" "${out:-}" <<'EOF'
import glob, json, sys
rows = []
for path in sorted(glob.glob(sys.argv[1] + '/*.json')):
    warmup = float(open(path[:-5] + '.warmup').read())
    for b in json.load(open(path))['benchmarks']:
        name = b['name'].split('/')
        c = lambda k: b.get(k, 0.0)
        # Every tenth frame is a stepped one, not in the frame figures.
        tour = c('frames') * 0.04 * 10 / 9
        rows.append((name[1], name[2], name[3], b.get('label', ''), warmup, tour,
                     c('mean_ms'), c('p95_ms'), c('cpu_ms'), c('present_ms'), c('peak_rss_MB'), c('pass_ms'),
                     c('frame_passes'), c('quality'), b.get('error_message', '')))
order = {'chosen': 0, 'level4': 1, '1920x1080': 0, '1024x768': 1, 'window': 0, 'headless': 1}
rows.sort(key=lambda r: (-int(r[3].split('=')[-1]) if r[3].split('=')[-1].isdigit() else 0, order.get(r[0], 9), order.get(r[1], 9), order.get(r[2], 9)))
lines = ['| quality | size | mode | threads | tour s (uncounted+counted) | mean ms | p95 ms | CPU ms/frame | present ms | peak RSS MB '
         '| pass ms | frame in passes |',
         '|---|---|---|---|---|---|---|---|---|---|---|---|']
for q, size, mode, label, warmup, tour, mean, p95, cpu, present, rss, pass_ms, passes, level, error in rows:
    threads = label.replace('LP_NUM_THREADS=', '')
    what = '%s (level %d)' % (q, level) if level else q
    if error:
        lines.append('| %s | %s | %s | %s | | %s |' % (what, size, mode, threads, error))
        continue
    lines.append('| %s | %s | %s | %s | %g+%.0f | %.1f | %.1f | %.1f | %.2f | %.1f | %.2f | %.0f |' %
                 (what, size, mode, threads, warmup, tour, mean, p95, cpu, present, rss, pass_ms, passes))
text = '\n'.join(lines)
print(text)
if sys.argv[2]:
    open(sys.argv[2], 'w').write(text + '\n')
EOF
