# The Windows suite under Wine: one emulator start per executable, since
# starting Wine for each case would cost more than running them.
#
# Many file-system, pak and tool cases hand one text to the host as a path and
# to the library (or bwtool) as a URL. On POSIX hosts the two are the same
# text; with drive letters the host's "/tmp/x" (which Wine reads as the Unix
# path) is the URL "/z/tmp/x" (tests/HostUrlPath.h); bwtool takes host paths
# in either form. The file-system, pak and tool programs run whole; the cases
# that need a part only Linux has (fork, tmpfs mounts, symbolic links) are
# built only there, the one that needs /dev/full skips where there is none,
# and the tool's cases that need what Windows lacks (pseudo-terminals, FIFOs,
# our own sound layer's sinks) skip themselves there.

# test_dsound on the system's DirectSound leaves out what only our own sound
# layer can show: the sinks BW_AUDIO_SINK names (the WAV sink's recordings,
# the refused settings, a sink that cannot open and so a DirectSoundCreate that
# fails, the file a tried backend makes).
set(BW_WINDOWS_LEFT_OUT_test_dsound
  DirectSoundOnWavSink NotASink/AudioCreateRefusesSetting
  AudioCreateTest.TriesNoBackendForANumberWithoutEntry
  AudioCreateTest.GivesNullWhenTheDirectSoundObjectCannotBeCreated)

# Entries of the lists with a "." name one case, the others a suite.
function(bw_windows_patterns variable)
  set(patterns)
  foreach(entry ${ARGN})
    if(entry MATCHES "\\.")
      list(APPEND patterns ${entry})
    else()
      list(APPEND patterns ${entry}.*)
    endif()
  endforeach()
  list(JOIN patterns ":" joined)
  set(${variable} "${joined}" PARENT_SCOPE)
endfunction()

function(bw_add_windows_test name)
  set(filter "")
  if(DEFINED BW_WINDOWS_SUITES_${name} OR DEFINED BW_WINDOWS_LEFT_OUT_${name})
    set(run "*")
    if(DEFINED BW_WINDOWS_SUITES_${name})
      bw_windows_patterns(run ${BW_WINDOWS_SUITES_${name}})
    endif()
    set(filter "--gtest_filter=${run}")
    if(DEFINED BW_WINDOWS_LEFT_OUT_${name})
      bw_windows_patterns(left_out ${BW_WINDOWS_LEFT_OUT_${name}})
      set(filter "${filter}-${left_out}")
    endif()
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 ${filter})
  set_tests_properties(${name} PROPERTIES TIMEOUT 900)
endfunction()
