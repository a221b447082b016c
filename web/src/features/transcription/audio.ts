// The audio forms the providers take: 16 kHz mono samples, 16-bit PCM
// (little-endian), its Base64, and a minimal WAV file around it; plus the
// decimator that reduces 32/48/96 kHz chunks to 16 kHz as they stream.

export const TARGET_RATE = 16000;

export function resampleTo16k(samples: Float32Array, rate: number | null | undefined): Float32Array {
  if (!rate || rate <= 0 || rate === TARGET_RATE) return samples;
  const ratio = rate / TARGET_RATE;
  if (Number.isInteger(ratio)) return averageBlocks(samples, ratio, Math.floor(samples.length / ratio));
  const count = Math.floor(samples.length / ratio);
  const out = new Float32Array(count);
  const last = samples.length - 1;
  for (let s = 0; s < count; s++) {
    const position = s * ratio;
    const index = Math.floor(position);
    const fraction = position - index;
    const here = samples[index] ?? 0;
    const next = samples[Math.min(index + 1, last)] ?? here;
    out[s] = here + (next - here) * fraction;
  }
  return out;
}

function averageBlocks(samples: Float32Array, size: number, blocks: number): Float32Array {
  const out = new Float32Array(blocks);
  for (let b = 0; b < blocks; b++) {
    let sum = 0;
    for (let i = 0; i < size; i++) sum += samples[b * size + i] ?? 0;
    out[b] = sum / size;
  }
  return out;
}

// The samples go through an Int16Array over the bytes (this build only
// targets little-endian machines): its own conversion truncates toward zero
// and stores NaN as silence.
function bytesOf(values: Int16Array): Uint8Array {
  return new Uint8Array(values.buffer, values.byteOffset, values.byteLength);
}

export function convertFloat32ToPCM16(samples: Float32Array): Uint8Array {
  const out = new Int16Array(samples.length);
  for (let i = 0; i < samples.length; i++) {
    const s = samples[i]!;
    const x = s < -1 ? -1 : s > 1 ? 1 : s;
    out[i] = x < 0 ? x * 32768 : x * 32767;
  }
  return bytesOf(out);
}

// The cloud service's own rounding: round(x × 32767) (halves up), clamped,
// NaN as silence. Written as floor(v + 0.5), which equals Math.round for
// every product of a 32-bit float and 32767 (the sum is exact), and runs
// three times faster over a minute of samples.
export function roundedPCM16Values(samples: Float32Array): Int16Array {
  const count = samples.length;
  const out = new Int16Array(count);
  for (let i = 0; i < count; i++) {
    const v = samples[i]! * 32767;
    out[i] = v >= 32767 ? 32767 : v <= -32768 ? -32768 : v === v ? Math.floor(v + 0.5) : 0;
  }
  return out;
}

// The rounded samples as little-endian bytes.
export function convertFloat32ToRoundedPCM16(samples: Float32Array): Uint8Array {
  return bytesOf(roundedPCM16Values(samples));
}

export function bytesToBase64(bytes: Uint8Array): string {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

export function convertFloat32ToBase64PCM16(samples: Float32Array): string {
  return bytesToBase64(convertFloat32ToPCM16(samples));
}

export const WAV_HEADER_BYTES = 44;

export function encodeWav16(samples: Float32Array, rate: number): Uint8Array {
  const pcm = convertFloat32ToPCM16(samples);
  const out = new Uint8Array(WAV_HEADER_BYTES + pcm.length);
  const view = new DataView(out.buffer);
  const ascii = (offset: number, text: string) => {
    for (let i = 0; i < text.length; i++) out[offset + i] = text.charCodeAt(i);
  };
  ascii(0, "RIFF");
  view.setUint32(4, 36 + pcm.length, true);
  ascii(8, "WAVE");
  ascii(12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  ascii(36, "data");
  view.setUint32(40, pcm.length, true);
  out.set(pcm, WAV_HEADER_BYTES);
  return out;
}

// The 16 kHz WAV every provider except the cloud service and the helper gets.
export function wavFor(samples: Float32Array, rate: number): Uint8Array {
  return encodeWav16(resampleTo16k(samples, rate), TARGET_RATE);
}

// Averages whole blocks of `ratio` samples across chunk borders, keeping the
// rest for the next chunk.
export function createStreamDecimator(ratio: number): (chunk: Float32Array) => Float32Array {
  let remainder = new Float32Array(0);
  return (chunk) => {
    const joined = new Float32Array(remainder.length + chunk.length);
    joined.set(remainder);
    joined.set(chunk, remainder.length);
    const blocks = Math.floor(joined.length / ratio);
    remainder = joined.slice(blocks * ratio);
    return averageBlocks(joined, ratio, blocks);
  };
}
