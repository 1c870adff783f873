#pragma once

// Instructions per stereo frame, counted by callgrind (tools/instructions.sh)
// on the same programme material, added to the benchmark table: the one set
// of figures that does not depend on how busy the machine is.
namespace olvo::bench
{
/** Runs the counting script over `seconds` of audio and records the AFTER,
    BEFORE and libebur128 figures with their targets and the instructions of
    one AFTER editor repaint at scale 1.0 and 2.0; records why not when it
    cannot (valgrind missing, script failed). Takes minutes. */
void recordInstructionFigures (double seconds);
} // namespace olvo::bench
