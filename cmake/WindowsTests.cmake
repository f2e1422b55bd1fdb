# The Windows suite under Wine: one emulator start per executable, since
# starting Wine for each case would cost more than running them.
#
# Many file-system, pak and tool cases hand one text to the host as a path and
# to the library (or bwtool) as a URL. On POSIX hosts the two are the same
# text; with drive letters the host's "/tmp/x" (which Wine reads as the Unix
# path) is the URL "/z/tmp/x" (tests/HostUrlPath.h). The pak and mount cases go
# through helpers that make the URL; the plain-stream, current-directory and
# bwtool pak cases have not been split into the two forms yet. The programs
# with such cases run, on Windows, the suites listed here (suites added later
# join when they are known to pass there); the others run whole, less the
# suites listed as left out. Left out as well: listings that rely on "B" and "b"
# being two files, and group and other write bits.
set(BW_WINDOWS_SUITES_test_vfs
  StreamRecords FileSystemState FindOrCreateDir PrepareMountPoint GenericContainer
  EmptyFileContainer GenericDirectory DirectoryListing TreeLookups FreeDirectories
  AttachingDirectories URLSplitting HostPathStyles URLToNative URLToVirtual URLMakeAbsolute
  URLCanonicalize URLEquals URLSet URLLastPart URLDropLast URLRemovePart URLMakeOwnCopy
  URLCopyFrom Cases/TreeStreamUrls Cases/TreeStreamPutS Cases/TreeStreamSeek
  Cases/GenericContainerOrder Cases/GenericContainerFind Cases/GenericDirectorySetMode
  Schemes/URLParsing Separators/URLParsing BothStyles/NativeAbsoluteness
  DriveLetterStyle/URLToNative PosixStyle/URLToNative DriveLetterStyle/URLToVirtual
  PosixStyle/URLToVirtual BothStyles/URLNativeRoundTrip Cases/URLMakeAbsolute
  Cases/URLCanonicalize Cases/URLEquals Cases/URLLastPart Cases/URLDropLast
  PlainStreams TreeStreams Cases/PlainStreamLines Cases/PlainStreamModes Cases/PlainStreamUrls)
# Text-mode writes end lines in CR LF there, a part may be longer, the 32-bit
# position limit and the buffering cases wait to be looked at.
set(BW_WINDOWS_LEFT_OUT_test_vfs
  PlainStreams.OpenARelativeURLFromTheCurrentDirectory
  PlainStreams.TellRefusesAPositionBeyondThe32BitRange
  PlainStreams.FlushAndBufferingPassToTheHost
  PlainStreams.APartLongerThanTheHostAllowsFailsAtTheHostCall
  TreeStreams.ReopenCrossesBetweenHostAndTree)
set(BW_WINDOWS_SUITES_test_vfs_api
  Road Copying BrokenEntryCopy HostileEntryCopy Mounting HostListingOpen DirectoryHandles
  VirtualListing VirtualStat InsidePak PlainMkdir VirtualMkdir Chmod HostEntryQuery
  HostWritePermission Targets/CopyTargetKind Sizes/CopySizes Sources/RefusedMount
  Lengths/HostListingPathLength Codes/PakMkdir Codes/VirtualMkdir)
set(BW_WINDOWS_SUITES_test_pak
  PakFilePoolDeathTest PakFilePool PakAcceptedArchive PakMount PakWriteBack PakUmount
  PakFileBehaviour PakFileStorage PakStorage PakHash PakHashTable PakHashTableOptimize
  PakHashTableIterator PakEmptyArchive PakHeaderRead PakHeaderReject PakHeaderWrite PakRecords
  Cases/PakHostileArchive Cases/PakHostileLayout Cases/PakAcceptedArchive Trees/PakWriteBack
  Counts/PakWrittenTable Cases/PakFileRead Cases/PakHashTableRemoval Cases/PakHashTableOptimize
  Cases/PakHeaderRead Cases/PakHeaderReject Cases/PakEntryNames)
set(BW_WINDOWS_SUITES_test_pak_memory Cases/PakMountMemory)
set(BW_WINDOWS_SUITES_test_vfs_allocation ExportFirstUseDeathTest)
set(BW_WINDOWS_SUITES_test_mount_memory MountCycles)
set(BW_WINDOWS_SUITES_test_tool
  BwtoolMixerFormats/PlayMixerTest BwtoolUnplayable/UnplayableSoundTest
  BwtoolCdActions/CdCommandTest BwtoolWavLayouts/SampleWavTest
  BwtoolConvertFormats/SampleConvertTest BwtoolSampleFiles/SampleUnreadableTest
  BwtoolProgressCommands/PakProgressTest BwtoolCommands/UsageErrorTest
  BwtoolCommands/HelpTest BwtoolCommands/MissingFileTest BwtoolCatPaths/PakCatRefusalTest)
# On the system's DirectSound: the cases about our software layer's sinks
# (BW_AUDIO_SINK) and its own answers for odd formats, and one that needs a
# 64-bit unsigned long.
set(BW_WINDOWS_LEFT_OUT_test_dsound
  DirectSoundOnWavSink NotASink/AudioCreateRefusesSetting Samples/VoiceErrorTest
  Formats/PrimaryFormatTest AudioCreateTest.TriesNoBackendForANumberWithoutEntry
  AudioCreateTest.GivesNullWhenTheDirectSoundObjectCannotBeCreated
  DirectSoundOnNullSink.RefusesAPositionBeyondThirtyTwoBits)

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
