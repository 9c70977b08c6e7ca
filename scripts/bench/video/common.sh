# Shared by the video benchmarks: the engine's path, a scratch folder, a
# generated 1920×1080 30 fps clip with sound, and timed runs.

build=${1:-build}
engine="$build/engine/larkvane-engine"
if [ ! -x "$engine" ]; then
  echo "no engine at $engine (build first, or pass the build folder)" >&2
  exit 1
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch"

# make_clip SECONDS PATH [GRAIN]: test pattern and tone, H.264 and AAC in MP4.
# GRAIN above 0 adds moving noise of that strength, like a camera's.
make_clip() {
  local grain=()
  if [ "${3:-0}" -gt 0 ]; then grain=(-vf "noise=alls=$3:allf=t"); fi
  ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=$1" \
    -f lavfi -i "sine=frequency=440:duration=$1" "${grain[@]}" -c:v libx264 -preset veryfast -crf 18 \
    -pix_fmt yuv420p -c:a aac "$2"
}

# protect_video SRC OUT_DIR METHODS: the engine's job mode; its events are dropped.
protect_video() {
  rm -rf "$2" && mkdir -p "$2"
  "$engine" --input "$1" --out "$2" --job-id=0b7e2a61-4c3d-4f5e-9a8b-1c2d3e4f5a6b --type=video \
    --methods="$3" --intensity=0.05 --format=lossless >"$scratch/events.txt"
  tail -n 1 "$scratch/events.txt" | grep -q '"event": "done"' || { cat "$scratch/events.txt" >&2; return 1; }
}

# seconds_of COMMAND...: wall-clock seconds of one run.
seconds_of() {
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
