#pragma once
// CBlockAnalysis: the analysis a reader runs on every block it decodes, before the block is stored:
// per sub-block of about 1/240 s the octave-band energies of each channel (two 512-point FFTs), the
// band flux against the 8 sub-blocks before, onset flags and strengths, the signed distance to the
// nearest onset, amplitude histograms for the waveform display and the steepest upward zero
// crossing; per block whether it is silent.
//
// Neighbour blocks already in the cache take part: the history of a block's first sub-blocks, onset
// runs and strengths, and the links to the nearest onset continue across block boundaries, whichever
// block arrives first. A present neighbour whose records change is rewritten by copy and swap
// (CScratchDynBuffer::CheckOutBlock / CommitBlock), so the render never sees a half-written block.
// Thread: the reader's.

#include "deck/dyn_buffer_block.h"

#include <cstdint>

class CBufferReader;

class CBlockAnalysis {
public:
    // Octave band of FFT bins 1..255 at `rate`: bins from 86.13 x 2^b Hz (at 44.1 kHz) to twice that
    // form band b; bins below band 0 (rates under 22.05 kHz) count in band 0, bins above 22.05 kHz in
    // none (8).
    static void BuildBandTable(double rate, int32_t bandOfBin[255]);
    // The process-wide 512-point window, sin(j pi / 512)^2.
    static const float* Window();
    // Thread: main, before any reader thread analyses. Prepares the window and the 512-point FFT.
    static void PrepareTables();

    // Runs every step below on `record` (block `block` of the reader's song).
    static void AnalyseBlock(CBufferReader* reader, CDynBufferBlock* record, int32_t block);
    static void ComputeBands(const int32_t bandOfBin[255], CDynBufferBlock* record);
    // Flux, onset flags and first strengths; `previous` (the block before, or null) gives the history of
    // the first 8 sub-blocks, else `history` does (and then takes this block's last 8 records).
    static void DetectOnsets(CDynBufferBlock* record, const CDynBufferBlock* previous, CBandRecord* history);
    // Returns: true when the first sub-block of `record` closes a one-sub-block gap at the end of
    // `previous` (its last sub-block then becomes an onset).
    static bool ClosesGapBefore(const CDynBufferBlock* record, const CDynBufferBlock* previous);
    // Walks the block backward: an onset run takes the largest flux total (x 100) of itself and the
    // quiet stretch after it; `running` and `nextOnset` continue the walk from the next block.
    static void ComputeStrengths(CDynBufferBlock* record, int32_t running, bool nextOnset);
    // Returns: 100 x the sum of the sub-block's 16 flux values.
    static int32_t FluxTotal(const COnsetRecord& onset);
    // Links each sub-block to the cheapest onset start (distance / strength) behind or ahead,
    // looking into the neighbours' onset flags and their links beyond.
    static void LinkNearestOnsets(CDynBufferBlock* record, const CDynBufferBlock* previous,
                                  const CDynBufferBlock* next);
    static void ComputeLevels(CDynBufferBlock* record);
    static void ClassifySilence(CDynBufferBlock* record);
    // After the emphasis filter; the crossing state continues across the reader's blocks.
    static void MarkZeroCrossings(CBufferReader* reader, CDynBufferBlock* record);
};
