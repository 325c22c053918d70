#!/usr/bin/env bash
# Video benchmarks beside the same transcoder commands run by hand, in one run:
#   convert and compress a 1080p two-minute clip; a GIF of a ten-minute 1080p range at High
#   (peak memory); adding a 4 GB video to the metadata page against one read of it; the
#   thumbnail sheet of a two-hour film against its frame grabs alone; a ten-minute clip split
#   into 20 pieces against the same stream copies run by hand and the segment muxer.
# Usage: bench/run-video.sh [parent folder] [sections: convert,gif,meta,sheet,split]
# Needs about 5 GB under the parent folder (default ${BENCH_DIR:-/tmp}), removed at the end.
. "$(dirname "$0")/common.sh"
SECTIONS="${2:-convert,gif,meta,sheet,split}"
has() { [[ ",$SECTIONS," == *",$1,"* ]]; }
need=64
has convert && need=$(( need + 600 ))
has gif && need=$(( need + 900 ))
has meta && need=$(( need + 4400 ))
has sheet && need=$(( need + 300 ))
has split && need=$(( need + 200 ))
bench_workdir video "${1:-${BENCH_DIR:-/tmp}}" "$need"
bench_install
bench_build bench_video plugins
BIN="$PWD/build/bench/bench_video"
FF="$PWD/build/bin/plugins/ffmpeg/ffmpeg"
bench_load

peak() { # peak RSS (MB) of a command and its children, and its wall time
  /usr/bin/time -f "%e s, peak %M KB" "$@" 2>&1 >/dev/null | tail -1
}

if has convert; then
  echo "== 1080p two-minute clip"
  "$FF" -v error -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=120 -f lavfi -i sine=duration=120 \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -y "$WORK/clip.mp4"
  for round in 1 2; do
    echo "round $round"
    echo "  convert to mkv, ours:    $(peak "$BIN" convert "$WORK/clip.mp4" "$WORK/ours$round.mkv")"
    echo "  convert to mkv, by hand: $(peak "$FF" -y -i "$WORK/clip.mp4" "$WORK/hand$round.mkv")"
    echo "  compress medium, ours:    $(peak "$BIN" compress "$WORK/clip.mp4" "$WORK/cours$round.mp4" medium)"
    echo "  compress medium, by hand: $(peak "$FF" -i "$WORK/clip.mp4" -c:v libx264 -crf 28 -preset medium -y "$WORK/chand$round.mp4" -hide_banner)"
    rm -f "$WORK"/ours* "$WORK"/hand* "$WORK"/cours* "$WORK"/chand*
  done
  rm -f "$WORK/clip.mp4"
fi

if has gif; then
  echo "== GIF of a ten-minute 1080p range at High"
  "$FF" -v error -f lavfi -i testsrc2=size=1920x1080:rate=15:duration=600 -f lavfi -i sine=duration=600 \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -y "$WORK/ten.mp4"
  echo "  two passes, ours (whole run): $(peak "$BIN" gif "$WORK/ten.mp4" "$WORK/ten.gif" 0:0:0 0:10:0 high)"
  echo "  one pass by hand:             $(peak "$FF" -nostdin -i "$WORK/ten.mp4" -ss 0:0:0 -to 0:10:0 -vf 'fps=15,scale=640:-1:flags=lanczos,split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse' -loop 0 -y "$WORK/hand.gif")"
  rm -f "$WORK"/ten.* "$WORK/hand.gif"
fi

if has meta; then
  echo "== adding a 4 GB video to the metadata page"
  "$FF" -v error -f lavfi -i testsrc2=size=640x480:rate=25:duration=10 -f lavfi -i sine=duration=10 \
    -c:v rawvideo -pix_fmt yuv420p -c:a pcm_s16le -metadata title=Big -metadata comment=bench -y "$WORK/piece.mkv"
  # About 4 GB by repeating the piece (stream copy).
  "$FF" -v error -stream_loop 34 -i "$WORK/piece.mkv" -map 0 -c copy -metadata title=Big -y "$WORK/big.mkv"
  ls -l "$WORK/big.mkv" | awk '{printf "  size %.2f GB\n", $5/1e9}'
  echo "  in the page cache (as just written):"
  "$BIN" metaadd "$WORK/big.mkv" "$WORK/cover.jpg" | sed 's/^/    /'
  # As a file the user picks usually is: on the disk only (this file dropped from the cache).
  dd if="$WORK/big.mkv" iflag=nocache count=0 status=none
  echo "  read from the disk:"
  "$BIN" metaadd "$WORK/big.mkv" "$WORK/cover.jpg" | sed 's/^/    /'
  rm -f "$WORK"/piece.mkv "$WORK"/big.mkv "$WORK"/cover.jpg
fi

if has sheet; then
  echo "== thumbnail sheet 5x5 of a two-hour film"
  "$FF" -v error -f lavfi -i testsrc2=size=1920x1080:rate=2:duration=7200 -f lavfi -i sine=duration=7200:sample_rate=8000 \
    -c:v libx264 -preset ultrafast -g 20 -pix_fmt yuv420p -c:a aac -b:a 16k -y "$WORK/film.mp4"
  echo "  sheet, ours:            $(peak "$BIN" sheet "$WORK/film.mp4" "$WORK/film.jpg" 5 5 7200)"
  grabs() { for i in $(seq 0 24); do "$FF" -v error -nostdin -ss $((i * 300)) -i "$WORK/film.mp4" -frames:v 1 -y "$WORK/g$i.jpg"; done; }
  export -f grabs; export FF WORK
  echo "  the 25 frame grabs alone: $(peak bash -c grabs)"
  rm -f "$WORK"/film.* "$WORK"/g*.jpg
fi

if has split; then
  echo "== a ten-minute 640x360 clip (a key frame every 2 s) split into 20 pieces"
  "$FF" -v error -f lavfi -i testsrc2=size=640x360:rate=25:duration=600 -f lavfi -i sine=duration=600 \
    -c:v libx264 -preset ultrafast -g 50 -pix_fmt yuv420p -c:a aac -y "$WORK/ten.mp4"
  mkdir -p "$WORK/pieces" "$WORK/hand" "$WORK/segments"
  hand() { # the same stream copies, one run each, as the split commands them
    for i in $(seq 0 19); do
      if [ "$i" = 0 ]; then seek=(); else seek=(-ss $((i * 30))); fi
      "$FF" -y -v error "${seek[@]}" -i "$WORK/ten.mp4" -t 30 -c copy "$WORK/hand/ten - $((i + 1)).mp4"
    done
  }
  export -f hand; export FF WORK
  for round in 1 2 3; do
    rm -f "$WORK"/pieces/* "$WORK"/hand/* "$WORK"/segments/*
    echo "round $round"
    echo "  split, ours:          $(peak "$BIN" split "$WORK/ten.mp4" "$WORK/pieces" 30 0:10:0)"
    echo "  20 copies by hand:    $(peak bash -c hand)"
    echo "  segment muxer, 1 run: $(peak "$FF" -y -v error -i "$WORK/ten.mp4" -f segment -segment_time 30 -reset_timestamps 1 -c copy "$WORK/segments/part%02d.mp4")"
  done
  same=0
  for i in $(seq 1 20); do
    cmp -s "$WORK/pieces/ten - $i.mp4" "$WORK/hand/ten - $i.mp4" && same=$((same + 1))
  done
  echo "  pieces equal byte for byte to the copies by hand: $same of 20 ($(ls "$WORK/pieces" | wc -l) made)"
  rm -rf "$WORK"/ten.mp4 "$WORK"/pieces "$WORK"/hand "$WORK"/segments
fi
