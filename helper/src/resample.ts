// Linear resampling of a block of mono samples to 16 kHz.
export const TARGET_RATE = 16000;

export function toTargetRate(samples: Float32Array, rate: number): Float32Array {
  if (rate === TARGET_RATE || samples.length === 0) return samples;
  const length = Math.max(1, Math.round((samples.length * TARGET_RATE) / rate));
  const out = new Float32Array(length);
  const step = rate / TARGET_RATE;
  const last = samples.length - 1;
  for (let i = 0; i < length; i++) {
    const position = i * step;
    const left = Math.min(last, Math.floor(position));
    const right = Math.min(last, left + 1);
    const fraction = position - left;
    out[i] = samples[left]! * (1 - fraction) + samples[right]! * fraction;
  }
  return out;
}
