#!/bin/sh
# Instructions of the calculation thread for 1000 passes with every task active: runs
# bench/calc_thread_bench.cpp (built with optimisation) under callgrind, collecting only
# inside CalcThread::CalculationThread, and prints the count of the calculation thread and
# its share per pass.
exec "$(dirname "$0")/thread_callgrind.sh" calc_thread_bench BM_CalculationPasses1000 \
     'CalcThread::CalculationThread()' 1000 "calculation thread, 1000 passes, every task active"
