#!/bin/sh
# Instructions of the distribution thread for 1000 passes with four counting sinks: runs
# bench/distribution_bench.cpp (built with optimisation) under callgrind, collecting only
# inside the body of "OZP/Dist   " (the thread's start function, as the link-time optimiser
# inlines DistributionThread::SenderThread into it), and prints the count of the
# distribution thread and its share per pass. One iteration only (minimum time 0): every
# iteration's thread would add to the same per-thread file.
exec "$(dirname "$0")/thread_callgrind.sh" distribution_bench BM_DistributionPasses1000 \
     '*DistributionThread::StartThread()::{lambda()#1}*_M_run*' 1000 \
     "distribution thread, 1000 passes, four sinks" --benchmark_min_time=0
