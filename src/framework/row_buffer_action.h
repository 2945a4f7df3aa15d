// What the run asks of the row buffers of statistics and output files at the
// end of every step and after a failure, so that a run that fails keeps the
// rows of the steps it finished.
#pragma once

enum class RowBufferAction {
    // The step has finished: the rows stored so far are rows of finished steps.
    kMarkFinishedStep,
    // The run failed: append the rows of the finished steps and drop those
    // of the step that failed.
    kFlushFinishedSteps,
};
