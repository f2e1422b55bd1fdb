#!/usr/bin/env bash
# Writes the seed corpora with sox, bwtool, zip, 7z and Python's zipfile: short sounds in every
# encoding the readers take, small archives, and URL texts. The files are kept in the
# repository (corpus/) so the fuzzers and the replay tests start from them;
# run this again to make them anew. Usage: make-seeds.sh BWTOOL
set -euo pipefail
bwtool=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
corpus="$here/corpus"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tone() {  # tone OUTPUT SOX-OUTPUT-OPTIONS...
  local out=$1; shift
  sox -D -n -r 8000 -c 1 "$@" "$out" synth 0.02 sine 440 vol 0.5
}
stereo() {
  local out=$1; shift
  sox -D -n -r 8000 -c 2 "$@" "$out" synth 0.02 sine 440 sine 660 vol 0.5
}

mkdir -p "$corpus"/{sample_wav,sample_voc,sample_au,sample_iff,sample_raw,pak_mount,pak_write,url}

tone "$corpus/sample_wav/pcm8.wav" -b 8 -e unsigned
stereo "$corpus/sample_wav/pcm16-stereo.wav" -b 16 -e signed
tone "$corpus/sample_wav/mulaw.wav" -e mu-law
tone "$corpus/sample_wav/alaw.wav" -e a-law
tone "$corpus/sample_wav/ima.wav" -e ima-adpcm
stereo "$corpus/sample_wav/ima-stereo.wav" -e ima-adpcm
tone "$corpus/sample_voc/pcm8.voc" -b 8
stereo "$corpus/sample_voc/pcm16-stereo.voc" -b 16
tone "$corpus/sample_au/pcm16.au" -b 16 -e signed
stereo "$corpus/sample_au/pcm8-stereo.au" -b 8 -e signed
tone "$corpus/sample_au/mulaw.au" -e mu-law
tone "$corpus/sample_au/alaw.au" -e a-law
tone "$corpus/sample_iff/tone.8svx" -t 8svx -b 8
tone "$corpus/sample_raw/pcm8.raw" -t raw -b 8 -e unsigned

mkdir -p "$work/tree/sounds/deeper" "$work/tree/empty"
printf 'hello\n' > "$work/tree/readme.txt"
head -c 3000 /dev/zero | tr '\0' 'x' > "$work/tree/sounds/block.bin"
printf 'deep\n' > "$work/tree/sounds/deeper/leaf.txt"
"$bwtool" pak create "$work/tree.pak" "$work/tree" >/dev/null
mkdir -p "$work/none"
"$bwtool" pak create "$work/empty.pak" "$work/none" >/dev/null
for target in pak_mount pak_write; do
  cp "$work/tree.pak" "$corpus/$target/tree.pak"
  cp "$work/empty.pak" "$corpus/$target/empty.pak"
done

mkdir -p "$corpus/zip_mount" "$work/ztree/sub"
printf 'hi\n' > "$work/ztree/x.txt"
seq 1 200 > "$work/ztree/sub/n.txt"
(cd "$work/ztree" && zip -q -r "$corpus/zip_mount/infozip.zip" . && 7z a -tzip -bd "$corpus/zip_mount/sevenzip.zip" . >/dev/null)
python3 - "$corpus/zip_mount" <<'PYTHON'
import sys, zipfile
folder = sys.argv[1] + "/"
with zipfile.ZipFile(folder + "python-deflated.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("readme.txt", "hello from zipfile\n" * 20)
    z.writestr("sounds/deeper/leaf.txt", "deep\n")
    z.writestr("empty/", "")
with zipfile.ZipFile(folder + "python-stored.zip", "w", zipfile.ZIP_STORED) as z:
    z.writestr("a.bin", bytes(range(256)))
    z.writestr("dir/b.txt", "b\n")
with zipfile.ZipFile(folder + "python-zip64.zip", "w", zipfile.ZIP_DEFLATED, allowZip64=True) as z:
    with z.open("big.txt", "w", force_zip64=True) as entry:
        entry.write(b"zip64 entry\n" * 10)
PYTHON

printf '%s' '/a/b/../c/./d' > "$corpus/url/virtual"
printf '%s' 'pak:///mnt/data/sounds/boom.wav' > "$corpus/url/pak"
printf '%s' 'plain://relative/dir/file.txt' > "$corpus/url/plain"
printf '%s' 'file://d:\games\x\y.dat' > "$corpus/url/drive"
printf '%s' 'virt:///a//b///c/' > "$corpus/url/slashes"
printf '%s' 'http://host/x' > "$corpus/url/http"
echo "seeds written to $corpus"
