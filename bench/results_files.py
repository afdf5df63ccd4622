"""Where a benchmark leaves its figures: STEM.md, the table as it was
printed, and STEM.json, every sample, in the results folder."""

import json
import os


def write_results(folder, stem, text, samples, **json_options):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, stem + ".md"), "w") as f:
        f.write(text)
    with open(os.path.join(folder, stem + ".json"), "w") as f:
        json.dump(samples, f, **json_options)
